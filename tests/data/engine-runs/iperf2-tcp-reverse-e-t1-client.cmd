side=client port=15449 cmd=iperf -c 127.0.0.1 -p 15449 -e -i 1 --reverse -t 1
exit=0
