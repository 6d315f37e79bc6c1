side=client port=15007 cmd=iperf3 -c 127.0.0.1 -p 15007 -i 1 --forceflush --reverse -t 1
exit=0
