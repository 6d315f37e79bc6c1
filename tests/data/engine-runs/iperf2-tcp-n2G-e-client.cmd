side=client port=15429 cmd=iperf -c 127.0.0.1 -p 15429 -e -i 1 -n 2G
exit=0
